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
    @JvmStatic external fun loadBank(path: String): Int

    @JvmStatic external fun unloadBank(bankId: Int)

    @JvmStatic external fun postEvent(eventName: String)

    /** Plays the event once at a 3D position (one-shot). */
    @JvmStatic external fun postEvent3D(eventName: String, x: Float, y: Float, z: Float)

    @JvmStatic external fun stopEvent(eventName: String)

    /** Ramps the event down over fadeMs instead of cutting it. */
    @JvmStatic external fun stopEventFade(eventName: String, fadeMs: Float)

    @JvmStatic external fun stopAll()

    /** Drives the parameter curves authored in the editor. */
    @JvmStatic external fun setParameter(paramName: String, value: Float)

    @JvmStatic external fun setListener(x: Float, y: Float, z: Float)

    /** Binaural rendering of 3D events; off by default. */
    @JvmStatic external fun setBinaural(enabled: Boolean)

    /** States: post the group's event once, then switch values to crossfade. */
    @JvmStatic external fun setState(group: String, value: String)

    /** Buses are category volumes assigned per event in the editor. */
    @JvmStatic external fun setBusVolume(busName: String, value: Float)

    @JvmStatic external fun setMasterVolume(value: Float)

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
