/*
 * The core's exported interface: plain functions with the platform's C calling convention, all
 * named vesk_ffi_*. The app reaches the core only through these, and the core reaches the app only
 * through the four callback tables that the app registers here.
 *
 * Conventions shared by every function:
 * - Each function that takes a CallStatus takes a pointer to it as its last argument. The caller
 *   sets code 0 and the zero buffer before the call; the function writes it only when it fails:
 *   1 = VeskError (error_buf holds it encoded), 2 = fault (error_buf holds its UTF-8 text). The
 *   caller releases error_buf with vesk_ffi_buffer_free.
 * - Texts cross as buffers of raw UTF-8; every other compound value as a buffer in the interface's
 *   byte encoding (interface.hpp, codec.hpp). A buffer passed as an argument belongs to the called
 *   function from then on, also when the call fails; a returned buffer belongs to the caller, who
 *   releases it exactly once through vesk_ffi_buffer_free.
 * - A Bool crosses as an int8_t, 0 or 1; the core refuses any other argument byte.
 * - An object handle (VeskAgent, VeskClient, ClientConnection) owns one counted reference. A method
 *   consumes the reference of the handle it is given: clone first to keep the object.
 * - A callback handle (listener, media, extras) is the app's; the core releases it through slot 0
 *   (free) of its table exactly once.
 */
#ifndef VESK_FFI_H
#define VESK_FFI_H

#include <stdint.h>

#if defined(__GNUC__)
/* Keeps the marked functions in the library's dynamic symbol table even when it is built with
   hidden visibility. Other compilers get an empty macro, so there the export must come from the
   build itself. */
#define VESK_FFI_EXPORT __attribute__((visibility("default")))
#else
#define VESK_FFI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes allocated by the core. data is null only together with capacity 0 and len 0. */
typedef struct ForeignBuffer {
    /* The struct crosses by value, so field order and widths are part of the calling convention:
       with 64-bit pointers it takes 8 + 8 + 8 = 24 bytes. Both sides must declare it alike. */
    uint64_t capacity;
    /* Counts the bytes that hold content, which may be fewer than capacity. A reader stops at len;
       the bytes between len and capacity carry no meaning. */
    uint64_t len;
    /* Comes from the core's allocator, so it must go back through vesk_ffi_buffer_free and not
       through the app's own free(). */
    uint8_t* data;
} ForeignBuffer;

/* Bytes that the caller owns and lends for one call of vesk_ffi_buffer_from_bytes. */
typedef struct ForeignBytes {
    /* Signed 32-bit, unlike the 64-bit sizes of ForeignBuffer, so one call can lend at most
       2147483647 bytes. Larger content has to be written into a buffer from vesk_ffi_buffer_alloc. */
    int32_t len;
    /* Lent for reading: the memory stays the caller's, and it may be reused or released as soon as
       the call returns. */
    const uint8_t* data;
} ForeignBytes;

/* 0 success, 1 VeskError, 2 fault, 3 cancelled (never produced by this core). */
typedef struct CallStatus {
    /* A successful call leaves this untouched, so a status that is used again must be reset first;
       a 1 left from an earlier call would make the next success look like a failure. */
    int8_t code;
    /* Check code before reading this, because the two failures are laid out differently. With 1 it
       starts with the kind's tag (1 Invalid, 2 Network) and must be decoded; with 2 it is plain
       text and has no tag. */
    ForeignBuffer error_buf;
} CallStatus;

/*
 * Callback tables. Slot 0 frees a callback handle, slot 1 clones it (never used by the core); each
 * method slot takes the handle, the arguments, a result pointer (written only by send_prompt: an
 * encoded optional text) and the status that the app fills. Text arguments are raw UTF-8 buffers,
 * Bools int8_t, u32 as themselves, everything else encoded buffers; the app releases them all.
 */
typedef struct AgentListenerVTable {
    /* The handle is the app's own number, which the core only passes back. There is no status
       here, so a release cannot report a failure. */
    void (*free)(uint64_t handle);
    /* Must keep its place although the core does not call it: slots are found by position, and
       dropping this one would move every method slot up by one pointer. */
    uint64_t (*clone)(uint64_t handle);
    /* The out_return pointer is there even though the slot gives no result, so that the method
       slots share one shape: handle, arguments, result pointer, status. The app must leave it
       unwritten. */
    void (*device_paired)(uint64_t handle, ForeignBuffer device, void* out_return,
                          CallStatus* status);
    /* Carries the pin alone, which is what identifies a paired phone, so the app looks up the name
       among the paired devices it knows. */
    void (*device_connected)(uint64_t handle, ForeignBuffer spki, void* out_return,
                             CallStatus* status);
    void (*device_disconnected)(uint64_t handle, ForeignBuffer spki, void* out_return,
                                CallStatus* status);
    /* Has no arguments beyond the common ones, so there is no buffer for the app to release. */
    void (*pairing_closed)(uint64_t handle, void* out_return, CallStatus* status);
} AgentListenerVTable;

/* The core calls these slots with the listener handle that was given to
   vesk_ffi_fn_method_veskclient_connect, so one table serves every connection and the handle tells
   them apart. */
typedef struct ClientListenerVTable {
    void (*free)(uint64_t handle);
    uint64_t (*clone)(uint64_t handle);
    /* The Bool travels as a number between pointer-sized arguments. The app's declaration must use
       the same int8_t width to match the calling convention. */
    void (*connected)(uint64_t handle, ForeignBuffer agent_name, int8_t newly_paired,
                      void* out_return, CallStatus* status);
    void (*metrics)(uint64_t handle, ForeignBuffer metrics, void* out_return, CallStatus* status);
    void (*sessions)(uint64_t handle, ForeignBuffer sessions, void* out_return, CallStatus* status);
    /* The request's id is what ties the exchange together: the app passes it back to
       vesk_ffi_fn_method_clientconnection_decide or _answer, and approval_resolved names the
       request by an id too. */
    void (*approval_requested)(uint64_t handle, ForeignBuffer request, void* out_return,
                               CallStatus* status);
    /* The two buffers are read differently: id is raw text, while outcome is an encoded
       enumeration whose tags run from 1 to 4, for example 3 for AnsweredElsewhere. */
    void (*approval_resolved)(uint64_t handle, ForeignBuffer id, ForeignBuffer outcome,
                              void* out_return, CallStatus* status);
    void (*media)(uint64_t handle, ForeignBuffer state, void* out_return, CallStatus* status);
    /* The media state holds only an artwork_id, so the picture itself comes through this slot. The
       jpeg buffer is an encoded byte value, not a bare image; decode it before giving it to an
       image reader. */
    void (*media_artwork)(uint64_t handle, ForeignBuffer id, ForeignBuffer jpeg, void* out_return,
                          CallStatus* status);
    void (*widget)(uint64_t handle, ForeignBuffer key, ForeignBuffer json, void* out_return,
                   CallStatus* status);
    void (*layout_set)(uint64_t handle, ForeignBuffer layout_json, void* out_return,
                       CallStatus* status);
    /* Both arguments cross by value, so this slot too leaves the app nothing to release. */
    void (*mirror)(uint64_t handle, int8_t active, uint32_t page, void* out_return,
                   CallStatus* status);
    /* Has the same C type as widget: a handle, two buffers, a result pointer and a status. The
       compiler therefore accepts the two slots swapped, and the order in the table has to be kept
       by hand. */
    void (*history)(uint64_t handle, ForeignBuffer session_id, ForeignBuffer items,
                    void* out_return, CallStatus* status);
    void (*prompt_result)(uint64_t handle, ForeignBuffer session_id, int8_t ok,
                          ForeignBuffer reason, void* out_return, CallStatus* status);
    void (*disconnected)(uint64_t handle, ForeignBuffer reason, int8_t not_paired, void* out_return,
                         CallStatus* status);
} ClientListenerVTable;

/* Serves the extras handle given to vesk_ffi_fn_constructor_veskagent_new. The slots that concern
   a particular phone take its spki before their other arguments. */
typedef struct ExtrasHandlerVTable {
    void (*free)(uint64_t handle);
    uint64_t (*clone)(uint64_t handle);
    void (*perform)(uint64_t handle, ForeignBuffer name, ForeignBuffer arg, void* out_return,
                    CallStatus* status);
    void (*layout_received)(uint64_t handle, ForeignBuffer spki, ForeignBuffer layout_json,
                            void* out_return, CallStatus* status);
    /* The picture and its geometry arrive as one encoded record here, whereas
       vesk_ffi_fn_method_clientconnection_send_mirror_frame takes them as separate arguments. A
       new geometry field therefore has to be added in both forms. */
    void (*mirror_frame)(uint64_t handle, ForeignBuffer spki, ForeignBuffer frame, void* out_return,
                         CallStatus* status);
    void (*tile_shot)(uint64_t handle, ForeignBuffer spki, ForeignBuffer key, ForeignBuffer jpeg,
                      void* out_return, CallStatus* status);
    /* The event is an encoded enumeration whose cases carry different fields: a Move has two f64
       deltas, a Click a bool and a u8 count. The app must read the case before the fields. */
    void (*input)(uint64_t handle, ForeignBuffer event, void* out_return, CallStatus* status);
    /* The result buffer passes to the core, so the app must build it with vesk_ffi_buffer_alloc or
       vesk_ffi_buffer_from_bytes, not with its own allocator. An absent text still has to be
       written in its encoded form. */
    void (*send_prompt)(uint64_t handle, ForeignBuffer session_id, ForeignBuffer text,
                        ForeignBuffer* out_return, CallStatus* status);
} ExtrasHandlerVTable;

/* Serves the media handle given to vesk_ffi_fn_constructor_veskagent_new. */
typedef struct MediaControllerVTable {
    void (*free)(uint64_t handle);
    uint64_t (*clone)(uint64_t handle);
    /* The command is an encoded enumeration in which SetVolume alone carries a field, an f32
       value; the other cases have nothing after the case itself. */
    void (*perform)(uint64_t handle, ForeignBuffer command, void* out_return, CallStatus* status);
} MediaControllerVTable;

/* --- Buffers --- */

VESK_FFI_EXPORT ForeignBuffer vesk_ffi_buffer_alloc(uint64_t size, CallStatus* status);
/* The usual way for the app to turn its own bytes into an argument: the result is a core buffer,
   which the called function may then take over and release. */
VESK_FFI_EXPORT ForeignBuffer vesk_ffi_buffer_from_bytes(ForeignBytes bytes, CallStatus* status);
/* Takes the struct by value, so the caller's copy still holds the old pointer afterwards. That
   copy must not be read, passed on or freed again. */
VESK_FFI_EXPORT void vesk_ffi_buffer_free(ForeignBuffer buf, CallStatus* status);
/* Consumes buf in every case; the result is the buffer in its new place. */
VESK_FFI_EXPORT ForeignBuffer vesk_ffi_buffer_reserve(ForeignBuffer buf, uint64_t additional,
                                                      CallStatus* status);

/* --- Versioning --- */

VESK_FFI_EXPORT uint32_t vesk_ffi_contract_version(void);

/* The checksum functions take no status and no handle, so the app can compare them with the values
   it was built for before it makes any other call. A mismatch means that the two sides describe
   the function differently. */
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_func_bonjour_service_type(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_func_generate_identity(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_func_parse_pairing_qr(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_func_protocol_version(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_action(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_answer(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_cancel(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_decide(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_media_command(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_request_history(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_send_input(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_send_layout(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_send_mirror_frame(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_send_prompt(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientconnection_send_tile_shot(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_claude_hooks_state(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_close_pairing(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_install_claude_hooks(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_open_pairing(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_paired_devices(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_pairing_ttl_seconds(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_revoke(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_send_layout(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_set_allowed_actions(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_set_mirror(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_start(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_stop(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_uninstall_claude_hooks(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_update_media(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskagent_update_widget(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskclient_connect(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_veskclient_spki(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_constructor_veskagent_new(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_constructor_veskclient_new(void);
/* The callback checksums follow the order of the table slots. Slots 0 and 1 have none, since they
   are the same in all four tables. */
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_agentlistener_device_paired(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_agentlistener_device_connected(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_agentlistener_device_disconnected(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_agentlistener_pairing_closed(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_connected(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_metrics(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_sessions(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_approval_requested(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_approval_resolved(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_media(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_media_artwork(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_widget(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_layout_set(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_mirror(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_history(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_prompt_result(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_clientlistener_disconnected(void);
/* Many slots differ only in what their buffers mean, which C types cannot show. The checksum
   catches a changed meaning that would still compile and link. */
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_extrashandler_perform(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_extrashandler_layout_received(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_extrashandler_mirror_frame(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_extrashandler_tile_shot(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_extrashandler_input(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_extrashandler_send_prompt(void);
VESK_FFI_EXPORT uint16_t vesk_ffi_checksum_method_mediacontroller_perform(void);

/* --- Object lifetime --- */

VESK_FFI_EXPORT uint64_t vesk_ffi_fn_clone_veskagent(uint64_t handle, CallStatus* status);
/* The returned handle is one more reference to the same object, to be given up by one method call
   or one free. To call two methods on a single reference, clone it, pass the clone to the first
   and the original to the second. */
VESK_FFI_EXPORT uint64_t vesk_ffi_fn_clone_veskclient(uint64_t handle, CallStatus* status);
VESK_FFI_EXPORT uint64_t vesk_ffi_fn_clone_clientconnection(uint64_t handle, CallStatus* status);
/* Gives up one reference without calling a method. A handle already passed to a method must not
   come here as well, because that call has used up its reference. */
VESK_FFI_EXPORT void vesk_ffi_fn_free_veskagent(uint64_t handle, CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_free_veskclient(uint64_t handle, CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_free_clientconnection(uint64_t handle, CallStatus* status);

/* --- Callback registration: the table must live until the process ends --- */

VESK_FFI_EXPORT void vesk_ffi_init_callback_vtable_agentlistener(const AgentListenerVTable* vtable);
/* Register the table before the first connect. A listener handle is a bare number that the core
   can use only through these slots, and without a status this call cannot report a problem. */
VESK_FFI_EXPORT void vesk_ffi_init_callback_vtable_clientlistener(
    const ClientListenerVTable* vtable);
/* Needed before an agent is constructed, together with the AgentListener and MediaController
   tables, because the constructor takes a handle for each of the three. */
VESK_FFI_EXPORT void vesk_ffi_init_callback_vtable_extrashandler(const ExtrasHandlerVTable* vtable);
VESK_FFI_EXPORT void vesk_ffi_init_callback_vtable_mediacontroller(
    const MediaControllerVTable* vtable);

/* --- Free functions --- */

VESK_FFI_EXPORT ForeignBuffer vesk_ffi_fn_func_bonjour_service_type(CallStatus* status);
/* Returns the certificate, the private key and the pin as one encoded record. Passing that buffer
   to a constructor gives it away, so an app that wants to keep the identity must copy the bytes
   out first. */
VESK_FFI_EXPORT ForeignBuffer vesk_ffi_fn_func_generate_identity(CallStatus* status);
/* The result supplies what connecting needs: pin, hosts, port and token. Both pairing-code
   failures of VeskError are of kind Invalid, so only their message tells a foreign code from a
   damaged one. */
VESK_FFI_EXPORT ForeignBuffer vesk_ffi_fn_func_parse_pairing_qr(ForeignBuffer text,
                                                                CallStatus* status);
VESK_FFI_EXPORT uint32_t vesk_ffi_fn_func_protocol_version(CallStatus* status);

/* --- VeskAgent --- */

VESK_FFI_EXPORT uint64_t vesk_ffi_fn_constructor_veskagent_new(
    ForeignBuffer identity, ForeignBuffer agent_name, ForeignBuffer app_version,
    ForeignBuffer paired, uint64_t listener, uint64_t media, uint64_t extras, CallStatus* status);
/* The state comes back as an encoded enumeration in a buffer, not as a number: 1 NotInstalled, 2
   Installed, 3 Outdated. The buffer has to be released like any other result. */
VESK_FFI_EXPORT ForeignBuffer vesk_ffi_fn_method_veskagent_claude_hooks_state(
    uint64_t handle, ForeignBuffer helper_path, CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_veskagent_close_pairing(uint64_t handle,
                                                                CallStatus* status);
/* Consumes helper_path, so checking the state and then installing takes two buffers with the same
   path, and two references to the agent. */
VESK_FFI_EXPORT void vesk_ffi_fn_method_veskagent_install_claude_hooks(uint64_t handle,
                                                                       ForeignBuffer helper_path,
                                                                       CallStatus* status);
VESK_FFI_EXPORT ForeignBuffer vesk_ffi_fn_method_veskagent_open_pairing(uint64_t handle,
                                                                        ForeignBuffer instance,
                                                                        CallStatus* status);
VESK_FFI_EXPORT ForeignBuffer vesk_ffi_fn_method_veskagent_paired_devices(uint64_t handle,
                                                                          CallStatus* status);
/* In seconds, unlike the times in the records, which are milliseconds since the Unix epoch; 300
   here would be 300000 there. */
VESK_FFI_EXPORT uint64_t vesk_ffi_fn_method_veskagent_pairing_ttl_seconds(uint64_t handle,
                                                                          CallStatus* status);
/* The result is a Bool and means something only when the status code is still 0; a 0 alone does
   not tell a negative answer from a failed call. */
VESK_FFI_EXPORT int8_t vesk_ffi_fn_method_veskagent_revoke(uint64_t handle, ForeignBuffer spki,
                                                           CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_veskagent_send_layout(uint64_t handle, ForeignBuffer spki,
                                                              ForeignBuffer layout_json,
                                                              CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_veskagent_set_allowed_actions(uint64_t handle,
                                                                      ForeignBuffer names,
                                                                      CallStatus* status);
/* An active byte other than 0 or 1 makes the call fail, and even then spki has been consumed and
   must not be released by the caller. */
VESK_FFI_EXPORT void vesk_ffi_fn_method_veskagent_set_mirror(uint64_t handle, ForeignBuffer spki,
                                                             int8_t active, uint32_t page,
                                                             CallStatus* status);
/* Check the status before using the returned number, since a uint16_t has no value set aside for
   failure. */
VESK_FFI_EXPORT uint16_t vesk_ffi_fn_method_veskagent_start(uint64_t handle, uint16_t port,
                                                            CallStatus* status);
/* Uses up the handle like other methods, so an app that means to use the agent again after
   stopping must keep a clone. */
VESK_FFI_EXPORT void vesk_ffi_fn_method_veskagent_stop(uint64_t handle, CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_veskagent_uninstall_claude_hooks(uint64_t handle,
                                                                         CallStatus* status);
/* The picture travels beside the state because the state record has room only for its artwork_id.
   Both buffers are consumed. */
VESK_FFI_EXPORT void vesk_ffi_fn_method_veskagent_update_media(uint64_t handle, ForeignBuffer state,
                                                               ForeignBuffer artwork_jpeg,
                                                               CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_veskagent_update_widget(uint64_t handle, ForeignBuffer key,
                                                                ForeignBuffer json,
                                                                CallStatus* status);

/* --- VeskClient --- */

VESK_FFI_EXPORT uint64_t vesk_ffi_fn_constructor_veskclient_new(ForeignBuffer identity,
                                                                ForeignBuffer device_name,
                                                                ForeignBuffer app_version,
                                                                CallStatus* status);
/* Returns a new ClientConnection handle that the caller owns, while the client's own reference is
   used up; clone the client first to connect again. The listener handle passes to the core, which
   frees it through its table. */
VESK_FFI_EXPORT uint64_t vesk_ffi_fn_method_veskclient_connect(
    uint64_t handle, ForeignBuffer agent_spki, ForeignBuffer hosts, uint16_t port,
    ForeignBuffer pairing_token, uint64_t listener, CallStatus* status);
VESK_FFI_EXPORT ForeignBuffer vesk_ffi_fn_method_veskclient_spki(uint64_t handle,
                                                                 CallStatus* status);

/* --- ClientConnection --- */

VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_action(uint64_t handle, ForeignBuffer name,
                                                                ForeignBuffer arg,
                                                                CallStatus* status);
/* For requests that carry questions: answers is an encoded value, while id is the raw text of the
   request's id. */
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_answer(uint64_t handle, ForeignBuffer id,
                                                                ForeignBuffer answers,
                                                                CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_cancel(uint64_t handle,
                                                                CallStatus* status);
/* Settles a request with a plain yes or no: 1 allows and 0 denies. Any other byte is refused
   instead of being read as true. */
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_decide(uint64_t handle, ForeignBuffer id,
                                                                int8_t allow, CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_media_command(uint64_t handle,
                                                                       ForeignBuffer command,
                                                                       CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_request_history(uint64_t handle,
                                                                         ForeignBuffer session_id,
                                                                         CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_send_input(uint64_t handle,
                                                                    ForeignBuffer event,
                                                                    CallStatus* status);
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_send_layout(uint64_t handle,
                                                                     ForeignBuffer layout_json,
                                                                     CallStatus* status);
/* The seven doubles follow the field order of MirrorFrameRecord. They share one type, so swapping
   two of them, such as grid_x and grid_y, compiles without a warning and yields a wrong grid. */
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_send_mirror_frame(
    uint64_t handle, ForeignBuffer jpeg, double width, double height, double grid_x, double grid_y,
    double grid_width, double grid_height, double grid_gap, uint32_t page, CallStatus* status);
/* Returns nothing about the prompt's fate: the status covers this call alone, and the listener's
   prompt_result slot reports ok and a reason under the session's id. */
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_send_prompt(uint64_t handle,
                                                                     ForeignBuffer session_id,
                                                                     ForeignBuffer text,
                                                                     CallStatus* status);
/* The jpeg must be encoded as a byte value, not passed as a bare image. The tile_shot slot of
   ExtrasHandlerVTable takes the same key and picture, with an spki in front. */
VESK_FFI_EXPORT void vesk_ffi_fn_method_clientconnection_send_tile_shot(uint64_t handle,
                                                                        ForeignBuffer key,
                                                                        ForeignBuffer jpeg,
                                                                        CallStatus* status);

#ifdef __cplusplus
}
#endif

#endif /* VESK_FFI_H */
