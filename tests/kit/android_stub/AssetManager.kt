package android.content.res

import java.io.InputStream

class AssetManager {
    fun open(name: String): InputStream = throw java.io.IOException("no assets on a desktop JVM: " + name)
}
