// Test-only JNI entry linked beside the shipped bridge, so the JVM test can
// see whether a posted event reached the engine.
#include <jni.h>

#include <sonorquill/sonorquill.h>

extern "C" JNIEXPORT jint JNICALL Java_com_sonorquill_test_Probe_activeVoiceCount(JNIEnv*, jclass) {
  return static_cast<jint>(Sonorquill::Engine::ActiveVoiceCount());
}
