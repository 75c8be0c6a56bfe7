// JNI bridge of SQAudio.kt (package com.sonorquill): every function forwards
// to the engine's static API. Call them from one thread (the engine's
// control thread), as the engine requires.
#include <jni.h>

#include <sonorquill/sonorquill.h>

#include <string>

using Sonorquill::Engine;
using Sonorquill::Vec3;

namespace {

// The UTF-8 bytes SQAudio.kt passes for a name, NUL-terminated for the
// engine. Kotlin sends String.toByteArray(UTF_8): a jstring's "modified"
// UTF-8 would spell characters beyond U+FFFF differently from the bank.
class Utf8 {
 public:
  // Copies the Kotlin byte array into a std::string; a null array or length 0 gives an empty
  // string, so get() still returns a valid empty C string.
  Utf8(JNIEnv* env, jbyteArray bytes) {
    const jsize length = bytes != nullptr ? env->GetArrayLength(bytes) : 0;
    // A negative length is clamped to zero before the buffer is sized.
    text_.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    // Writing through &text_[0] happens only for a non-empty string.
    if (length > 0) env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(&text_[0]));
  }
  // The pointer lives as long as this object; each caller builds a temporary inside the call
  // expression, and it lasts until the engine call returns.
  const char* get() const { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_sonorquill_SQAudio_start(JNIEnv*, jclass) {
  // Reports whether the engine started, as a Java boolean.
  return Engine::Initialize() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_stop(JNIEnv*, jclass) { Engine::Shutdown(); }

JNIEXPORT jint JNICALL Java_com_sonorquill_SQAudio_nativeLoadBank(JNIEnv* env, jclass, jbyteArray path) {
  // The engine's bank id goes back to Kotlin as a jint.
  return static_cast<jint>(Engine::LoadBank(Utf8(env, path).get()));
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_unloadBank(JNIEnv*, jclass, jint bankId) {
  // The jint is read back as unsigned, the reverse of the cast in nativeLoadBank.
  Engine::UnloadBank(static_cast<std::uint32_t>(bankId));
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_nativePostEvent(JNIEnv* env, jclass, jbyteArray eventName) {
  Engine::PostEvent(Utf8(env, eventName).get());
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_nativePostEvent3D(JNIEnv* env, jclass, jbyteArray eventName,
                                                                     jfloat x, jfloat y, jfloat z) {
  // The 3D call takes a hashed event id, so the name is hashed here first.
  Engine::PostEvent3D(Sonorquill::HashEvent(Utf8(env, eventName).get()), Vec3{x, y, z});
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_nativeStopEvent(JNIEnv* env, jclass, jbyteArray eventName) {
  Engine::StopEvent(Utf8(env, eventName).get());
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_nativeStopEventFade(JNIEnv* env, jclass, jbyteArray eventName,
                                                                       jfloat fadeMs) {
  // Same as nativeStopEvent, with a fade length in milliseconds.
  Engine::StopEvent(Utf8(env, eventName).get(), fadeMs);
}

// Stops everything at once, with no fade.
JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_stopAll(JNIEnv*, jclass) { Engine::StopAll(0.0f); }

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_nativeSetParameter(JNIEnv* env, jclass, jbyteArray paramName,
                                                                      jfloat value) {
  Engine::SetParameter(Utf8(env, paramName).get(), value);
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_setListener(JNIEnv*, jclass, jfloat x, jfloat y, jfloat z) {
  Engine::SetListener(Vec3{x, y, z});
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_setBinaural(JNIEnv*, jclass, jboolean enabled) {
  // Only JNI_TRUE counts as enabled.
  Engine::SetBinaural(enabled == JNI_TRUE);
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_nativeSetState(JNIEnv* env, jclass, jbyteArray group,
                                                                  jbyteArray value) {
  // Both temporaries live until SetState returns.
  Engine::SetState(Utf8(env, group).get(), Utf8(env, value).get());
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_nativeSetBusVolume(JNIEnv* env, jclass, jbyteArray busName,
                                                                      jfloat value) {
  Engine::SetBusVolume(Utf8(env, busName).get(), value);
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_setMasterVolume(JNIEnv*, jclass, jfloat value) {
  Engine::SetMasterVolume(value);
}

}  // extern "C"
