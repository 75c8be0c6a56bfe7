// Just enough of Android's Context for SQAudio.kt to compile on a desktop JVM.
package android.content

import android.content.res.AssetManager
import java.io.File

open class Context(val filesDir: File) {
    val assets: AssetManager = AssetManager()
}
