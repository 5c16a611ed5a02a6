/* vesk_ffi.h must be plain C as well: this unit compiles it as C with every warning. */
#include <vesk_ffi/vesk_ffi.h>

#include <stddef.h>

int vesk_ffi_c_header_compiles(void);

int vesk_ffi_c_header_compiles(void) {
    CallStatus status = {0, {0, 0, NULL}};
    ForeignBytes bytes = {0, NULL};
    ForeignBuffer empty = vesk_ffi_buffer_from_bytes(bytes, &status);
    vesk_ffi_buffer_free(empty, &status);
    return status.code == 0 && vesk_ffi_contract_version() == 30u;
}
