// Drives the shipped Kotlin facade and JNI bridge against the engine on a
// desktop JVM: every name posted must reach the sound the bank holds for it.
package com.sonorquill.test

import com.sonorquill.SQAudio

object Probe {
    @JvmStatic external fun activeVoiceCount(): Int
}

fun waitForVoices(count: Int): Boolean {
    for (i in 0 until 300) {
        if (Probe.activeVoiceCount() == count) return true
        Thread.sleep(10)
    }
    return false
}

fun main(args: Array<String>) {
    if (!SQAudio.start()) { System.err.println("engine did not start"); System.exit(2) }
    val bank = SQAudio.loadBank(args[0])
    if (bank == 0) { System.err.println("bank did not load: " + args[0]); System.exit(1) }
    // The generated constants hold the exact names; the emoji lies beyond U+FFFF.
    val posts = listOf("SQEvent___ (\u00e9)" to SQAudio.SQEvent___, "SQEvent_____ (emoji)" to SQAudio.SQEvent_____,
                       "\u00fc" to "\u00fc")
    var failed = 0
    var expected = 0
    for ((label, name) in posts) {
        SQAudio.postEvent(name)
        expected += 1
        if (waitForVoices(expected)) println("played " + label)
        else { println("NOT played " + label); failed += 1; expected -= 1 }
    }
    SQAudio.stopAll()
    SQAudio.unloadBank(bank)
    SQAudio.stop()
    System.exit(if (failed == 0) 0 else 1)
}
