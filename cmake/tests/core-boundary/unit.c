/* Does nothing but return 0; the prototype precedes the definition. */
int vesk_core_boundary_unit(void);
int vesk_core_boundary_unit(void) {
    return 0;
}
