#include "sessionfile.hpp"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include <vesk/proto/codec.hpp>
#include <vesk/proto/json.hpp>

#include "regular_file.hpp"

namespace vesk::proto::codec {

template <>
struct RecordInfo<agent::claude::sessionfile::Raw> {
    using Raw = agent::claude::sessionfile::Raw;
    static constexpr std::string_view expecting = "struct Raw";
    static constexpr auto fields =
        std::make_tuple(field("sessionId", &Raw::session_id), field("startedAt", &Raw::started_at),
                        field("pid", &Raw::pid), field("cwd", &Raw::cwd),
                        field("status", &Raw::status), field("name", &Raw::name));
};

}  // namespace vesk::proto::codec

namespace vesk::agent::claude::sessionfile {

namespace json = proto::json;
namespace codec = proto::codec;

namespace {

// The extension is what follows the last dot, unless that dot starts the name: ".json" has none.
bool has_json_extension(std::string_view name) {
    return name.size() > 5 && name.ends_with(".json");
}

bool names_a_member_twice(const json::Object& members) {
    std::vector<std::string_view> names;
    names.reserve(members.size());
    for (const json::Member& m : members)
        names.push_back(m.name);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace

std::optional<Raw> parse(std::string_view text) {
    auto value = json::parse(text);
    // The record reader also takes the array form and refuses only its own members given twice;
    // a session file must be an object that repeats no member at all.
    if (!value || !value->is_object() || names_a_member_twice(value->as_object())) {
        return std::nullopt;
    }
    Raw raw;
    try {
        codec::read(std::move(*value), raw, codec::Mode::direct);
    } catch (const codec::Failure&) {
        return std::nullopt;
    }
    return raw;
}

SessionFiles read_dir(const std::filesystem::path& dir) {
    SessionFiles files;
    // Names are opened relative to the open folder: no path to build or walk for each file.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
    if (!listing)
        return files;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (!has_json_extension(entry->d_name))
            continue;
        // A pipe that someone left in the folder cannot stall the hub.
        const auto text = read_regular_file(::dirfd(listing.get()), entry->d_name, MAX_BYTES);
        if (!text)
            continue;
        auto raw = parse(*text);
        if (!raw || !raw->session_id)
            continue;
        SessionFile file;
        file.started_at_ms = raw->started_at;
        file.pid = raw->pid;
        file.cwd = std::move(raw->cwd);
        file.name = std::move(raw->name);
        file.busy = raw->status == "busy";
        file.live = !file.pid || process_may_exist(*file.pid);
        files.insert_or_assign(std::move(*raw->session_id), std::move(file));
    }
    return files;
}

bool process_may_exist(std::uint32_t pid) {
    // kill() reads 0 and negative ids as process groups; such an id names no single process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno != ESRCH;
}

}  // namespace vesk::agent::claude::sessionfile
