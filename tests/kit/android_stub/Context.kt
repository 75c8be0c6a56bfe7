// Just enough of Android's Context for SQAudio.kt to compile on a desktop JVM.
package android.content

import java.io.File
import java.io.InputStream

open class Context(val filesDir: File) {
    val assets: res.AssetManager = res.AssetManager()
}
