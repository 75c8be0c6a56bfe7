// SoundFont discovery for the instrument rack.
#include "sketch/soundfont_catalog.h"

#include "sketch/instrument_rack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace sqed {

namespace {

// Type code of an instrument ('aumu'), as the ids of other hosts carry it.
constexpr uint32_t kInstrumentType = 0x61756D75u;
constexpr uint32_t kFormatSf2 = 0x73663220u;  // 'sf2 '
constexpr uint32_t kFormatSf3 = 0x73663320u;  // 'sf3 '
// Walk stops entering directories at depth 4, so entries from depth 0 (a root's direct children)
// through depth 4 are visited and nothing deeper is.
constexpr int kMaxDepth = 4;

// The 32-bit FNV-1a hash: xor in each byte, then multiply, wrapping modulo 2^32. It hashes the
// canonical path, so a font keeps its id for as long as its canonical path stays the same.
uint32_t Fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Lower-cases the extension, dot included, so "Piano.SF2" matches ".sf2". The cast to unsigned
// char keeps bytes above 127 from reaching tolower as negative values.
std::string LowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// RIFF stores sizes little-endian. The top byte is widened to uint32_t before the 24-bit shift so
// that it is not shifted into the sign bit of an int.
uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The INAM text of the RIFF "sfbk" file's INFO list; empty when absent.
std::string ReadFontName(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12)) return {};
    // Only a RIFF file whose form type is "sfbk" is read. The RIFF size in bytes 4..7 is not
    // checked.
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0) return {};
    unsigned char chunk[12];
    if (!in.read(reinterpret_cast<char*>(chunk), 12)) return {};
    // The INFO list must be the first chunk after the 12-byte header. If anything else comes
    // first, no name is read.
    if (std::memcmp(chunk, "LIST", 4) != 0 || std::memcmp(chunk + 8, "INFO", 4) != 0) return {};
    // The list size is capped at 64 KiB. Its first 4 bytes are the "INFO" tag, which has already
    // been read. For example, a size of 100 leaves 96 bytes of subchunks.
    uint32_t left = std::min<uint32_t>(Le32(chunk + 4), 1u << 16);
    left = left >= 4 ? left - 4 : 0;
    while (left >= 8) {
        unsigned char sub[8];
        if (!in.read(reinterpret_cast<char*>(sub), 8)) return {};
        const uint32_t size = Le32(sub + 4);
        // RIFF pads odd-sized data to an even length. For example, an INAM of size 13 occupies 14
        // bytes before the next subchunk.
        const uint32_t padded = size + (size & 1);
        left -= 8;
        // A subchunk that claims more than the list still holds ends the search with no name.
        if (padded > left) return {};
        if (std::memcmp(sub, "INAM", 4) == 0) {
            // At most 255 bytes of the name are read. strlen then cuts at the first NUL, dropping
            // the terminator and any padding.
            std::string name(std::min<uint32_t>(size, 255), '\0');
            if (!in.read(name.data(), static_cast<std::streamsize>(name.size()))) return {};
            name.resize(std::strlen(name.c_str()));
            while (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r')) name.pop_back();
            return name;
        }
        // Skips the data and pad byte of any subchunk other than INAM.
        in.seekg(padded, std::ios::cur);
        left -= padded;
    }
    return {};
}

// Requires a regular file (links followed) that also opens for reading. A directory named "x.sf2"
// or an unreadable file is therefore skipped.
bool IsReadableFile(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    std::ifstream in(p, std::ios::binary);
    return static_cast<bool>(in);
}

// Walks a folder to a bounded depth, never throwing on unreadable entries.
template <typename Visit>
void Walk(const fs::path& root, Visit visit) {
    // Only error_code overloads are used. A root that is missing or not a directory, or a failure
    // while iterating, ends the walk of that root quietly; entries visited before the failure
    // still count.
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    // Directory links are followed, and folders that cannot be opened are skipped instead of
    // ending the walk.
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink |
                                                  fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
        visit(it->path());
        it.increment(ec);
    }
}

}  // namespace

// If SQ_SOUNDFONT_PATH is set, its colon-separated parts replace the defaults entirely, and empty
// parts are dropped. For example, "a::b:" gives {"a", "b"}, and a variable set to "" gives no
// folders at all.
std::vector<std::string> SoundFontSearchFolders() {
    std::vector<std::string> folders;
    if (const char* env = std::getenv("SQ_SOUNDFONT_PATH")) {
        std::string all = env;
        size_t start = 0;
        // The loop uses <= so that the text after the last colon is also examined. With "a:",
        // start reaches size() and the empty remainder is skipped.
        while (start <= all.size()) {
            const size_t colon = all.find(':', start);
            const std::string part = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!part.empty()) folders.push_back(part);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        return folders;
    }
    // The defaults are two system folders plus one per-user folder: XDG_DATA_HOME/soundfonts when
    // that variable is non-empty, else HOME/.local/share/soundfonts. When neither variable is set,
    // only the two system folders are used.
    folders = {"/usr/share/sounds", "/usr/share/soundfonts"};
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        folders.push_back(std::string(xdg) + "/soundfonts");
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folders.push_back(std::string(home) + "/.local/share/soundfonts");
    }
    return folders;
}

std::vector<SoundFontFile> FindSoundFonts(const std::vector<std::string>& folders) {
    std::vector<SoundFontFile> fonts;
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        Walk(folder, [&](const fs::path& p) {
            const std::string ext = LowerExtension(p);
            if (ext != ".sf2" && ext != ".sf3") return;
            if (!IsReadableFile(p)) return;
            std::error_code ec;
            // Files are deduplicated by canonical path. A font reached through a link and
            // directly, or through overlapping folders, is listed once, from whichever visit comes
            // first.
            const fs::path canonical = fs::canonical(p, ec);
            if (ec || !seen.insert(canonical.string()).second) return;
            SoundFontFile f;
            f.path = canonical.string();
            f.name = ReadFontName(f.path);
            if (f.name.empty()) f.name = canonical.stem().string();
            char id[40];
            // The id is three decimal numbers: the instrument type, the path hash and the format.
            // The format comes from the canonical file's extension, which can differ from the
            // extension of a link pointing to it. Three 10-digit values plus two colons fit in 40
            // chars.
            std::snprintf(id, sizeof id, "%u:%u:%u", kInstrumentType, Fnv1a(f.path),
                          LowerExtension(canonical) == ".sf3" ? kFormatSf3 : kFormatSf2);
            f.id = id;
            fonts.push_back(std::move(f));
        });
    }
    // Ids differ whenever the path hashes differ, so fonts with equal names still get a fixed
    // order. Ids compare as strings, not as numbers.
    std::sort(fonts.begin(), fonts.end(), [](const SoundFontFile& a, const SoundFontFile& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    return fonts;
}

// The catalog is built first and each folder is then walked again, in order. A "default-GM" file
// counts only if its canonical path is in the catalog, meaning it passed the extension and
// readability checks.
SoundFontFile FindDefaultSoundFont(const std::vector<std::string>& folders) {
    const std::vector<SoundFontFile> fonts = FindSoundFonts(folders);
    for (const std::string& folder : folders) {
        SoundFontFile found;
        Walk(folder, [&](const fs::path& p) {
            // Walk cannot be stopped from inside, so once a match is found the remaining visits
            // return at once. The name comparison is case-sensitive.
            if (!found.path.empty()) return;
            const std::string file = p.filename().string();
            if (file != "default-GM.sf2" && file != "default-GM.sf3") return;
            std::error_code ec;
            const std::string canonical = fs::canonical(p, ec).string();
            if (ec) return;
            for (const SoundFontFile& f : fonts) {
                if (f.path == canonical) found = f;
            }
        });
        if (!found.path.empty()) return found;
    }
    // Falls back to the first font in name order, or to an all-empty SoundFontFile when no font
    // exists.
    return fonts.empty() ? SoundFontFile{} : fonts.front();
}

// Lists the fonts from the default search folders as (name, id) pairs, in the catalog's sorted
// order.
std::vector<AuPluginInfo> ListInstrumentAus() {
    std::vector<AuPluginInfo> list;
    for (const SoundFontFile& f : FindSoundFonts(SoundFontSearchFolders())) list.push_back({f.name, f.id});
    return list;
}

}  // namespace sqed
