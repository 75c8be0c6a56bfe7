// ScanGameProject: walk -> banks (path order) -> request sheet -> matching
// -> orphans -> code references.
//
// Files are opened with O_NONBLOCK and checked with fstat before any read,
// so a FIFO or a device named like a sheet, bank or source is unreadable
// instead of blocking the editor's start-up.
#include "project/game_project_scan.h"

#include "sonorquill/format/sqb_format.h"
#include "project/code_ref_matcher.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace sqed {
namespace {

bool IsSkippedFolder(const std::string& name) {
    static const std::unordered_set<std::string> kSkipped = {
        ".git",     ".build", ".claude",   "build",    "DerivedData",
        "Pods",     "node_modules", "xcuserdata", "Carthage", ".swiftpm"};
    return kSkipped.count(name) != 0 || (!name.empty() && name[0] == '.');
}

bool IsSourceExtension(const std::string& ext) {
    return ext == ".swift" || ext == ".kt" || ext == ".m" || ext == ".mm";
}

// Reads a whole regular file of at most `maxBytes` into `out`. Anything else
// - missing, unreadable, too large, a FIFO, a device, a folder - gives false.
bool ReadRegularFile(const std::string& path, std::string& out, uint64_t maxBytes) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    try {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, &out[got], out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the file shrank meanwhile: keep what was read
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
    } catch (const std::bad_alloc&) {
        out.clear();
        ok = false;
    }
    ::close(fd);
    return ok;
}

bool IsRegularFile(const std::string& path, int64_t* modifiedNs = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (modifiedNs != nullptr)
        *modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
    return true;
}

// Text of a string field; absent or another JSON type gives the default.
std::string StringField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

bool BoolField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

struct WalkResult {
    std::string sheet;
    std::vector<fs::path> banks;
    std::vector<std::string> sources;
};

void Walk(const fs::path& root, GameProjectScan& out, WalkResult& found) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    int sheetDepth = -1;
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::directory_entry& entry = *it;
        const fs::path& path = entry.path();
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            const std::string name = path.filename().string();
            if (IsSkippedFolder(name)) {
                it.disable_recursion_pending();
            } else if (path.extension() == ".xcodeproj") {
                if (out.xcodeProject.empty()) out.xcodeProject = name;
                it.disable_recursion_pending();
            }
        } else {
            const std::string name = path.filename().string();
            if (name == "sq_sound_requests.json") {
                if (sheetDepth < 0 || it.depth() < sheetDepth) {
                    sheetDepth = it.depth();
                    found.sheet = path.string();
                }
            } else {
                const std::string ext = path.extension().string();
                if (ext == ".sqb") found.banks.push_back(path);
                else if (IsSourceExtension(ext)) found.sources.push_back(path.string());
            }
        }
        it.increment(ec);
        if (ec) break;  // partial results are used
    }
}

void ReadSheet(const std::string& path, GameProjectScan& out) {
    std::string text;
    // A request sheet is a few kilobytes; a far larger file is not one.
    if (!ReadRegularFile(path, text, uint64_t{64} << 20)) {
        out.sheetError = "cannot read the request sheet " + path;
        return;
    }
    std::string why;
    if (ParseRequestSheet(text, out.requests, out.params, &why)) out.requestsPath = path;
    else out.sheetError = "cannot read the request sheet " + path + ": " + why;
}

// Builds the document like json::parse and keeps the parser's message
// (which names the line and column) instead of throwing it.
class SheetParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    explicit SheetParser(nlohmann::json& root) : json_sax_dom_parser(root, /*allow_exceptions=*/false) {}
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        message = ex.what();
        // "[json.exception.parse_error.101] parse error at line 3, ..."
        const std::size_t cut = message.rfind("] ", message.find("parse error"));
        if (message.rfind("[json.exception.", 0) == 0 && cut != std::string::npos) message.erase(0, cut + 2);
        return false;
    }
    std::string message;
};

// The bank and first event holding each identifier.
struct EventPlace {
    int32_t bank;
    const GameBankEvent* event;
};

// An identifier held by several banks is taken from the one written last:
// an older bank can still hold a stale copy of a sound that a later rebuild
// of another bank changed. Equal times keep path order.
void MatchRequests(GameProjectScan& out, const std::vector<int64_t>& writtenNs,
                   std::unordered_set<uint32_t>& requested) {
    std::unordered_map<uint32_t, EventPlace> firstPlace;
    for (std::size_t b = 0; b < out.banks.size(); ++b) {
        for (const GameBankEvent& e : out.banks[b].events) {
            const auto [it, inserted] = firstPlace.emplace(e.id, EventPlace{static_cast<int32_t>(b), &e});
            const std::size_t held = static_cast<std::size_t>(it->second.bank);
            if (!inserted && held != b && writtenNs[b] > writtenNs[held]) it->second = EventPlace{static_cast<int32_t>(b), &e};
        }
    }

    for (GameRequest& request : out.requests) {
        requested.insert(request.id);
        const auto it = firstPlace.find(request.id);
        if (it != firstPlace.end()) {
            const GameBank& bank = out.banks[static_cast<std::size_t>(it->second.bank)];
            request.bankIndex = it->second.bank;
            request.lengthSec = bank.sampleRate == 0
                                    ? -1.0
                                    : static_cast<double>(it->second.event->frames) /
                                          static_cast<double>(bank.sampleRate);
            ++out.bankedCount;
        } else {
            ++out.pendingCount;
        }
    }
}

void FindOrphans(GameProjectScan& out, const std::unordered_set<uint32_t>& requested) {
    for (const GameBank& bank : out.banks)
        for (const GameBankEvent& e : bank.events)
            if (!e.isMember && requested.count(e.id) == 0) out.orphans.push_back(e);
}

// Source files are read in pieces that end at a line end (matches never span
// lines), so memory stays bounded by the piece size plus the longest line.
// A file holding a line longer than kMaxLineBytes contributes what was found
// before that line: no source has one, and keeping it whole could exhaust
// memory on a huge file without line ends.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// Calls f(piece, number of the piece's first line) for a regular file.
template <class F>
void ForEachSourcePiece(const std::string& path, std::string& buffer, F&& f) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    uint64_t remaining = static_cast<uint64_t>(st.st_size);  // a file growing meanwhile is read as it was
    int32_t line = 1;
    buffer.clear();
    for (;;) {
        const std::size_t carry = buffer.size();
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kPieceBytes, remaining));
        buffer.resize(carry + want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd, &buffer[carry + got], want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        remaining -= got;
        buffer.resize(carry + got);
        const bool end = got < want || remaining == 0;
        std::size_t cut = buffer.size();
        if (!end) {
            const std::size_t lastEnd = buffer.rfind('\n');
            cut = lastEnd == std::string::npos ? 0 : lastEnd + 1;
            if (cut == 0) {
                if (buffer.size() > kMaxLineBytes) break;
                continue;
            }
        }
        const std::string_view piece(buffer.data(), cut);
        f(piece, line);
        if (end) break;
        line += static_cast<int32_t>(std::count(piece.begin(), piece.end(), '\n'));
        buffer.erase(0, cut);
    }
    ::close(fd);
}

void FindCodeReferences(const fs::path& root, const std::vector<std::string>& sources,
                        const std::unordered_set<uint32_t>& requested, GameProjectScan& out) {
    std::unordered_set<std::string> seen;
    std::string buffer;
    for (const std::string& source : sources) {
        std::string relative;
        ForEachSourcePiece(source, buffer, [&](std::string_view piece, int32_t firstLine) {
            LineCounter lines(piece);
            FindCodeRefs(piece, [&](CodeRefKind, std::string_view name, std::size_t offset) {
                if (!seen.emplace(name).second) return;
                if (requested.count(Sonorquill::Fnv1a32(name)) != 0) return;
                if (relative.empty()) relative = fs::path(source).lexically_relative(root).string();
                out.codeOnly.push_back(GameCodeRef{std::string(name), relative, firstLine + lines.LineAt(offset) - 1});
            });
        });
    }
    out.codeEventCount = static_cast<int32_t>(seen.size());
    std::sort(out.codeOnly.begin(), out.codeOnly.end(),
              [](const GameCodeRef& a, const GameCodeRef& b) { return a.name < b.name; });
}

bool ScanUnguarded(const std::string& root, GameProjectScan& out) {
    std::error_code ec;
    if (!fs::is_directory(fs::status(root, ec))) {
        out.error = "not a directory: " + root;
        return false;
    }
    const fs::path rootPath(root);
    WalkResult found;
    Walk(rootPath, out, found);

    std::sort(found.banks.begin(), found.banks.end());
    std::vector<int64_t> writtenNs;  // per bank read
    for (const fs::path& path : found.banks) {
        const std::string file = path.string();
        int64_t modified = 0;
        if (!IsRegularFile(file, &modified)) continue;  // ifstream would block on a FIFO
        GameBank bank;
        if (ReadBank(file, bank)) {
            out.banks.push_back(std::move(bank));
            writtenNs.push_back(modified);
        }
    }
    if (!found.sheet.empty()) ReadSheet(found.sheet, out);

    if (out.banks.empty() && out.requests.empty()) {
        // A sheet that is there but broken is reported as such, not as missing.
        out.error = !out.sheetError.empty() ? out.sheetError
                                            : "no .sqb and no sq_sound_requests.json under: " + root;
        return false;
    }
    std::unordered_set<uint32_t> requested;
    MatchRequests(out, writtenNs, requested);
    FindOrphans(out, requested);
    FindCodeReferences(rootPath, found.sources, requested, out);
    return true;
}

} // namespace

bool ParseRequestSheet(const std::string& text, std::vector<GameRequest>& requests,
                       std::vector<GameParam>& params, std::string* error) {
    requests.clear();
    params.clear();
    nlohmann::json doc;
    SheetParser parser(doc);
    if (!nlohmann::json::sax_parse(text, &parser) || !parser.message.empty()) {
        if (error != nullptr) *error = parser.message.empty() ? "not JSON" : parser.message;
        return false;
    }
    if (!doc.is_object()) {
        if (error != nullptr) *error = "not a JSON object";
        return false;
    }
    const auto list = doc.find("requests");
    if (list == doc.end() || !list->is_array()) {
        if (error != nullptr) *error = "no \"requests\" array";
        return false;
    }
    for (const nlohmann::json& element : *list) {
        if (!element.is_object()) continue;
        const auto name = element.find("name");
        if (name == element.end() || !name->is_string()) continue;
        GameRequest request;
        request.name = name->get_ref<const std::string&>();
        request.desc = StringField(element, "desc");
        request.length = StringField(element, "length");
        request.note = StringField(element, "note");
        request.loop = BoolField(element, "loop");
        request.is3d = BoolField(element, "3d");
        request.stream = BoolField(element, "stream");
        request.id = Sonorquill::Fnv1a32(request.name);
        requests.push_back(std::move(request));
    }
    const auto paramList = doc.find("params");
    if (paramList != doc.end() && paramList->is_array()) {
        for (const nlohmann::json& element : *paramList) {
            if (!element.is_object()) continue;
            const auto name = element.find("name");
            if (name == element.end() || !name->is_string()) continue;
            params.push_back(GameParam{name->get_ref<const std::string&>(), StringField(element, "desc")});
        }
    }
    return true;
}

bool ScanGameProject(const std::string& root, GameProjectScan& out) {
    out = GameProjectScan();
    out.root = root;
    try {
        return ScanUnguarded(root, out);
    } catch (const std::exception& e) {  // out of memory or a filesystem fault
        const std::string root = out.root;
        out = GameProjectScan();
        out.root = root;
        out.error = std::string("scan failed: ") + e.what();
        return false;
    }
}

} // namespace sqed
