#!/bin/sh
# Compiles the integration kit made for colliding and non-BMP names, then
# runs the Android facade and the shipped JNI bridge against the engine on a
# desktop JVM.
#   check_generated_code.sh FIXTURE_TOOL TEMPLATES_DIR WORK_DIR ENGINE_INCLUDE JNI_LIB_DIR
# Exit 77 (skipped) when a needed tool is missing.
set -eu
tool=$1 templates=$2 work=$3 engine_include=$4 jni_lib_dir=$5
here=$(dirname "$0")
for t in gcc g++ kotlinc java; do
  command -v "$t" >/dev/null 2>&1 || { echo "SKIP: $t not installed"; exit 77; }
done
rm -rf "$work"
"$tool" "$work" "$templates"
kit=$work/kit

# Objective-C header and Objective-C++ implementation: a repeated identifier
# would be a redefinition, an unescaped name a syntax error.
gcc -x objective-c -fsyntax-only -Werror -I"$here/objc_stub" "$kit/SonorquillFacade.h"
g++ -x objective-c++ -std=c++17 -fsyntax-only -Werror -fconstant-string-class=NSString \
    -I"$here/objc_stub" -I"$kit" -I"$engine_include" "$kit/SonorquillFacade.mm"
echo "objective-c: ok"

# Kotlin: the generated facade, Android stand-ins and the driver in one jar.
kotlinc -nowarn "$kit/android/SQAudio.kt" "$here"/android_stub/*.kt "$here/JniDriver.kt" \
    -d "$work/driver.jar" 2>&1 | grep -v "^OpenJDK 64-Bit Server VM warning" || true
[ -f "$work/driver.jar" ] || { echo "kotlinc failed"; exit 1; }
echo "kotlin: ok"

SDL_AUDIODRIVER=dummy java -Djava.library.path="$jni_lib_dir" \
    -cp "$work/driver.jar:/usr/share/java/kotlin-stdlib.jar" com.sonorquill.test.JniDriverKt "$work/names.sqb"
