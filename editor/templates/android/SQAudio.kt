// Sonorquill for Android: a Kotlin facade over the runtime engine.
// Generated into the integration kit by Sonorquill Editor; the event-name
// constants below come from the editor's asset list.
package com.sonorquill

import android.content.Context
import java.io.File

object SQAudio {
    init {
        System.loadLibrary("sonorquill_jni")
    }

    // ---- Event names (generated) ----
    //__SQ_EVENT_CONSTANTS__

    /** Starts the engine and its audio output. Returns false on failure. */
    @JvmStatic external fun start(): Boolean

    /** Stops the engine and frees everything (optional at app exit). */
    @JvmStatic external fun stop()

    /** Loads a bank from a file path. Returns the bank id, 0 on failure. */
    @JvmStatic fun loadBank(path: String): Int = nativeLoadBank(utf8(path))

    @JvmStatic external fun unloadBank(bankId: Int)

    @JvmStatic fun postEvent(eventName: String) = nativePostEvent(utf8(eventName))

    /** Plays the event once at a 3D position (one-shot). */
    @JvmStatic fun postEvent3D(eventName: String, x: Float, y: Float, z: Float) =
        nativePostEvent3D(utf8(eventName), x, y, z)

    @JvmStatic fun stopEvent(eventName: String) = nativeStopEvent(utf8(eventName))

    /** Ramps the event down over fadeMs instead of cutting it. */
    @JvmStatic fun stopEventFade(eventName: String, fadeMs: Float) = nativeStopEventFade(utf8(eventName), fadeMs)

    @JvmStatic external fun stopAll()

    /** Drives the parameter curves authored in the editor. */
    @JvmStatic fun setParameter(paramName: String, value: Float) = nativeSetParameter(utf8(paramName), value)

    @JvmStatic external fun setListener(x: Float, y: Float, z: Float)

    /** Binaural rendering of 3D events; off by default. */
    @JvmStatic external fun setBinaural(enabled: Boolean)

    /** States: post the group's event once, then switch values to crossfade. */
    @JvmStatic fun setState(group: String, value: String) = nativeSetState(utf8(group), utf8(value))

    /** Buses are category volumes assigned per event in the editor. */
    @JvmStatic fun setBusVolume(busName: String, value: Float) = nativeSetBusVolume(utf8(busName), value)

    @JvmStatic external fun setMasterVolume(value: Float)

    // Names cross into the engine as their UTF-8 bytes, which the engine
    // hashes like the bank does. (A jstring would arrive as "modified"
    // UTF-8, which spells characters beyond U+FFFF, emoji for one, otherwise.)
    private fun utf8(text: String): ByteArray = text.toByteArray(Charsets.UTF_8)

    @JvmStatic private external fun nativeLoadBank(path: ByteArray): Int
    @JvmStatic private external fun nativePostEvent(eventName: ByteArray)
    @JvmStatic private external fun nativePostEvent3D(eventName: ByteArray, x: Float, y: Float, z: Float)
    @JvmStatic private external fun nativeStopEvent(eventName: ByteArray)
    @JvmStatic private external fun nativeStopEventFade(eventName: ByteArray, fadeMs: Float)
    @JvmStatic private external fun nativeSetParameter(paramName: ByteArray, value: Float)
    @JvmStatic private external fun nativeSetState(group: ByteArray, value: ByteArray)
    @JvmStatic private external fun nativeSetBusVolume(busName: ByteArray, value: Float)

    /**
     * Loads "<name>.sqb" from the app's assets. The engine reads banks from
     * files (streamed events keep reading), so the asset is copied into the
     * app's files folder first. Returns the bank id, 0 on failure.
     */
    @JvmStatic
    fun loadBankFromAssets(context: Context, name: String): Int {
        val target = File(context.filesDir, "$name.sqb")
        return try {
            context.assets.open("$name.sqb").use { input ->
                target.outputStream().use { output -> input.copyTo(output) }
            }
            loadBank(target.absolutePath)
        } catch (e: java.io.IOException) {
            0
        }
    }
}
