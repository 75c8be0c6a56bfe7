// JNI bridge of SQAudio.kt (package com.sonorquill): every function forwards
// to the engine's static API. Call them from one thread (the engine's
// control thread), as the engine requires.
#include <jni.h>

#include <sonorquill/sonorquill.h>

using Sonorquill::Engine;
using Sonorquill::Vec3;

namespace {

// Holds a Java string as UTF-8 for the duration of one call.
class Utf8 {
 public:
  Utf8(JNIEnv* env, jstring text) : env_(env), text_(text) {
    chars_ = text != nullptr ? env->GetStringUTFChars(text, nullptr) : nullptr;
  }
  ~Utf8() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
  }
  Utf8(const Utf8&) = delete;
  Utf8& operator=(const Utf8&) = delete;
  const char* get() const { return chars_ != nullptr ? chars_ : ""; }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_;
};

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_sonorquill_SQAudio_start(JNIEnv*, jclass) {
  return Engine::Initialize() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_stop(JNIEnv*, jclass) { Engine::Shutdown(); }

JNIEXPORT jint JNICALL Java_com_sonorquill_SQAudio_loadBank(JNIEnv* env, jclass, jstring path) {
  return static_cast<jint>(Engine::LoadBank(Utf8(env, path).get()));
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_unloadBank(JNIEnv*, jclass, jint bankId) {
  Engine::UnloadBank(static_cast<std::uint32_t>(bankId));
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_postEvent(JNIEnv* env, jclass, jstring eventName) {
  Engine::PostEvent(Utf8(env, eventName).get());
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_postEvent3D(JNIEnv* env, jclass, jstring eventName, jfloat x,
                                                               jfloat y, jfloat z) {
  Engine::PostEvent3D(Sonorquill::HashEvent(Utf8(env, eventName).get()), Vec3{x, y, z});
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_stopEvent(JNIEnv* env, jclass, jstring eventName) {
  Engine::StopEvent(Utf8(env, eventName).get());
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_stopEventFade(JNIEnv* env, jclass, jstring eventName,
                                                                 jfloat fadeMs) {
  Engine::StopEvent(Utf8(env, eventName).get(), fadeMs);
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_stopAll(JNIEnv*, jclass) { Engine::StopAll(0.0f); }

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_setParameter(JNIEnv* env, jclass, jstring paramName,
                                                                jfloat value) {
  Engine::SetParameter(Utf8(env, paramName).get(), value);
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_setListener(JNIEnv*, jclass, jfloat x, jfloat y, jfloat z) {
  Engine::SetListener(Vec3{x, y, z});
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_setBinaural(JNIEnv*, jclass, jboolean enabled) {
  Engine::SetBinaural(enabled == JNI_TRUE);
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_setState(JNIEnv* env, jclass, jstring group, jstring value) {
  Engine::SetState(Utf8(env, group).get(), Utf8(env, value).get());
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_setBusVolume(JNIEnv* env, jclass, jstring busName, jfloat value) {
  Engine::SetBusVolume(Utf8(env, busName).get(), value);
}

JNIEXPORT void JNICALL Java_com_sonorquill_SQAudio_setMasterVolume(JNIEnv*, jclass, jfloat value) {
  Engine::SetMasterVolume(value);
}

}  // extern "C"
