// Minimal stand-in for the JDK's jni.h: the types, macros and JNIEnv calls
// the Android bridge uses, with the JDK's signatures, so the bridge can be
// compiled here without a JDK.
#pragma once

#include <cstdint>

typedef unsigned char jboolean;
typedef int32_t jint;
typedef float jfloat;
class _jobject {};
class _jclass : public _jobject {};
class _jstring : public _jobject {};
typedef _jobject* jobject;
typedef _jclass* jclass;
typedef _jstring* jstring;

#define JNI_FALSE 0
#define JNI_TRUE 1
#define JNIEXPORT __attribute__((visibility("default")))
#define JNICALL

struct JNIEnv {
  const char* GetStringUTFChars(jstring, jboolean*) { return ""; }
  void ReleaseStringUTFChars(jstring, const char*) {}
};
