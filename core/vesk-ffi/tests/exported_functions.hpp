/*
 * Compares a hand-written table of symbol names with what the loaded library's own ELF file
 * defines. An address inside the library leads to its file, the file's dynamic symbol table gives
 * a set of names, and each listed function is then struck off that set. Names that could not be
 * struck off are reported as missing, and names still in the set at the end as unlisted, so a
 * library that matches the table gives two empty lists. A file that cannot be found or parsed ends
 * the comparison with a std::runtime_error.
 */
#pragma once

// The functions the core's shared library exports, written out by family rather than derived from
// the interface's own description, so that an entry added there or in vesk_ffi.h is caught here;
// and the names a loaded library really defines, read from its dynamic symbol table. For the
// core's tests and the bindings', which each check the library they run on.

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk_ffi::test {

// Only `functions` takes part in the comparison below; the label groups the names for a reader.
struct ExportedFamily {
    const char* family;
    std::vector<std::string> functions;
};

// The 58 entries with a checksum, in the order in which the app's start-up check calls them.
inline const std::vector<std::string> CHECKSUMMED_ENTRIES = {
    "func_bonjour_service_type",
    "func_generate_identity",
    "func_parse_pairing_qr",
    "func_protocol_version",
    "method_clientconnection_action",
    "method_clientconnection_answer",
    "method_clientconnection_cancel",
    "method_clientconnection_decide",
    "method_clientconnection_media_command",
    "method_clientconnection_request_history",
    "method_clientconnection_send_input",
    "method_clientconnection_send_layout",
    "method_clientconnection_send_mirror_frame",
    "method_clientconnection_send_prompt",
    "method_clientconnection_send_tile_shot",
    "method_veskagent_claude_hooks_state",
    "method_veskagent_close_pairing",
    "method_veskagent_install_claude_hooks",
    "method_veskagent_open_pairing",
    "method_veskagent_paired_devices",
    "method_veskagent_pairing_ttl_seconds",
    "method_veskagent_revoke",
    "method_veskagent_send_layout",
    "method_veskagent_set_allowed_actions",
    "method_veskagent_set_mirror",
    "method_veskagent_start",
    "method_veskagent_stop",
    "method_veskagent_uninstall_claude_hooks",
    "method_veskagent_update_media",
    "method_veskagent_update_widget",
    "method_veskclient_connect",
    "method_veskclient_spki",
    "constructor_veskagent_new",
    "constructor_veskclient_new",
    "method_agentlistener_device_paired",
    "method_agentlistener_device_connected",
    "method_agentlistener_device_disconnected",
    "method_agentlistener_pairing_closed",
    "method_clientlistener_connected",
    "method_clientlistener_metrics",
    "method_clientlistener_sessions",
    "method_clientlistener_approval_requested",
    "method_clientlistener_approval_resolved",
    "method_clientlistener_media",
    "method_clientlistener_media_artwork",
    "method_clientlistener_widget",
    "method_clientlistener_layout_set",
    "method_clientlistener_mirror",
    "method_clientlistener_history",
    "method_clientlistener_prompt_result",
    "method_clientlistener_disconnected",
    "method_extrashandler_perform",
    "method_extrashandler_layout_received",
    "method_extrashandler_mirror_frame",
    "method_extrashandler_tile_shot",
    "method_extrashandler_input",
    "method_extrashandler_send_prompt",
    "method_mediacontroller_perform",
};

// Turns each entry into its symbol, so "func_protocol_version" gives
// "vesk_ffi_checksum_func_protocol_version". It runs while EXPORTED_FAMILIES is being initialized,
// so CHECKSUMMED_ENTRIES has to stay defined above that table.
inline std::vector<std::string> checksum_functions() {
    std::vector<std::string> out;
    for (const std::string& entry : CHECKSUMMED_ENTRIES) {
        out.push_back("vesk_ffi_checksum_" + entry);
    }
    return out;
}

// A function may stand here only once over all families. The comparison erases each name as it
// finds it, so a second mention would be reported as missing even though the library defines it.
inline const std::vector<ExportedFamily> EXPORTED_FAMILIES = {
    {"buffers",
     {"vesk_ffi_buffer_alloc", "vesk_ffi_buffer_from_bytes", "vesk_ffi_buffer_free",
      "vesk_ffi_buffer_reserve"}},
    {"versioning", {"vesk_ffi_contract_version"}},
    {"checksums", checksum_functions()},
    {"object lifetime",
     {"vesk_ffi_fn_clone_veskagent", "vesk_ffi_fn_clone_veskclient",
      "vesk_ffi_fn_clone_clientconnection", "vesk_ffi_fn_free_veskagent",
      "vesk_ffi_fn_free_veskclient", "vesk_ffi_fn_free_clientconnection"}},
    {"registration",
     {"vesk_ffi_init_callback_vtable_agentlistener", "vesk_ffi_init_callback_vtable_clientlistener",
      "vesk_ffi_init_callback_vtable_extrashandler",
      "vesk_ffi_init_callback_vtable_mediacontroller"}},
    {"free functions",
     {"vesk_ffi_fn_func_bonjour_service_type", "vesk_ffi_fn_func_generate_identity",
      "vesk_ffi_fn_func_parse_pairing_qr", "vesk_ffi_fn_func_protocol_version"}},
    {"VeskAgent",
     {"vesk_ffi_fn_constructor_veskagent_new", "vesk_ffi_fn_method_veskagent_claude_hooks_state",
      "vesk_ffi_fn_method_veskagent_close_pairing",
      "vesk_ffi_fn_method_veskagent_install_claude_hooks",
      "vesk_ffi_fn_method_veskagent_open_pairing", "vesk_ffi_fn_method_veskagent_paired_devices",
      "vesk_ffi_fn_method_veskagent_pairing_ttl_seconds", "vesk_ffi_fn_method_veskagent_revoke",
      "vesk_ffi_fn_method_veskagent_send_layout",
      "vesk_ffi_fn_method_veskagent_set_allowed_actions", "vesk_ffi_fn_method_veskagent_set_mirror",
      "vesk_ffi_fn_method_veskagent_start", "vesk_ffi_fn_method_veskagent_stop",
      "vesk_ffi_fn_method_veskagent_uninstall_claude_hooks",
      "vesk_ffi_fn_method_veskagent_update_media", "vesk_ffi_fn_method_veskagent_update_widget"}},
    {"VeskClient",
     {"vesk_ffi_fn_constructor_veskclient_new", "vesk_ffi_fn_method_veskclient_connect",
      "vesk_ffi_fn_method_veskclient_spki"}},
    {"ClientConnection",
     {"vesk_ffi_fn_method_clientconnection_action", "vesk_ffi_fn_method_clientconnection_answer",
      "vesk_ffi_fn_method_clientconnection_cancel", "vesk_ffi_fn_method_clientconnection_decide",
      "vesk_ffi_fn_method_clientconnection_media_command",
      "vesk_ffi_fn_method_clientconnection_request_history",
      "vesk_ffi_fn_method_clientconnection_send_input",
      "vesk_ffi_fn_method_clientconnection_send_layout",
      "vesk_ffi_fn_method_clientconnection_send_mirror_frame",
      "vesk_ffi_fn_method_clientconnection_send_prompt",
      "vesk_ffi_fn_method_clientconnection_send_tile_shot"}},
};

// The file of the loaded shared object that holds `address`.
inline std::string library_holding(const void* address) {
    // dladdr returns 0 when the address lies in no loaded object. The name it finds belongs to the
    // loader, so the function returns a copy of it.
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        throw std::runtime_error("no loaded object holds the address");
    }
    return info.dli_fname;
}

// Every symbol that a 64-bit ELF shared object defines for others to bind to: its dynamic symbol
// table's entries that are neither undefined nor local.
inline std::set<std::string> defined_dynamic_symbols(const std::string& library) {
    // Opening at the end makes tellg give the file's size. If the file cannot be opened, tellg
    // gives -1, which is raised to 0; the image is then empty, the read does nothing, and the
    // header lookup below throws.
    std::ifstream file(library, std::ios::binary | std::ios::ate);
    std::string image(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    file.read(image.data(), static_cast<std::streamsize>(image.size()));
    // Every offset taken from the file goes through this check before it is used. The subtraction
    // comes after the test that offset is within the image, so it cannot wrap, as offset + size
    // could. In an image of 100 bytes, 16 bytes at offset 90 are refused because 16 > 10.
    const auto at = [&image](std::size_t offset, std::size_t size) {
        if (offset > image.size() || size > image.size() - offset) {
            throw std::runtime_error("truncated ELF file");
        }
        return image.data() + offset;
    };
    Elf64_Ehdr header{};
    // The headers are copied out rather than read through a cast pointer, because offsets in the
    // image need not suit the alignment of the ELF structs.
    std::memcpy(&header, at(0, sizeof header), sizeof header);
    // The other header fields have the 64-bit layout only if the class byte says so, hence this
    // test before any of them is used.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        throw std::runtime_error(library + " is not a 64-bit ELF file");
    }
    // Steps by the entry size that the header states, not by the size of the struct, and copies
    // out just the part the struct describes.
    const auto section = [&](std::size_t index) {
        Elf64_Shdr out{};
        std::memcpy(&out, at(header.e_shoff + index * header.e_shentsize, sizeof out), sizeof out);
        return out;
    };
    std::set<std::string> names;
    // A file without section headers has e_shnum 0, so the result is an empty set, not an error,
    // and the comparison then reports the whole list as missing.
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) {
            continue;
        }
        // In a symbol table's section header, sh_link is the index of the string table that holds
        // its names.
        const Elf64_Shdr strings = section(symbols.sh_link);
        // Entry 0 of an ELF symbol table is reserved and names nothing, so the walk starts at 1.
        // The division drops a partial entry at the end.
        for (std::size_t k = 1; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym symbol{};
            std::memcpy(&symbol, at(symbols.sh_offset + k * sizeof symbol, sizeof symbol),
                        sizeof symbol);
            // Undefined entries are the library's own imports. Weak definitions pass this test,
            // and data is not told apart from functions, so an exported variable would turn up as
            // unlisted too.
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) {
                continue;
            }
            // The check covers only the first byte of the name; the rest is read up to a zero
            // byte. The image is a std::string, which keeps a zero after its last character, so
            // the reading ends there at the latest. The set keeps one copy of a name that occurs
            // more than once.
            names.emplace(at(strings.sh_offset + symbol.st_name, 1));
        }
    }
    return names;
}

// How the library that defines `vesk_ffi_contract_version` in this process differs from the
// families' list: what it lacks and what it defines besides.
struct ExportDifference {
    std::string library;
    // In the order of the families' list.
    std::vector<std::string> missing;
    // In sorted order, since it is copied from a set.
    std::vector<std::string> unlisted;
};

inline ExportDifference loaded_core_against_the_list() {
    ExportDifference out;
    // The file examined is the one that supplies this entry to the running process, not one found
    // by a path, so the result describes the library the tests are calling.
    out.library = library_holding(::dlsym(RTLD_DEFAULT, "vesk_ffi_contract_version"));
    std::set<std::string> defined = defined_dynamic_symbols(out.library);
    for (const ExportedFamily& family : EXPORTED_FAMILIES) {
        for (const std::string& function : family.functions) {
            // erase returns how many elements it removed: 1 strikes the name off, 0 means the
            // library does not define it.
            if (defined.erase(function) == 0) {
                out.missing.push_back(function);
            }
        }
    }
    // This has to come after the loop, when everything that the list accounts for is gone from the
    // set.
    out.unlisted.assign(defined.begin(), defined.end());
    return out;
}

}  // namespace vesk_ffi::test
