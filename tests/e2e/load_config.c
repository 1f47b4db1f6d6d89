/*
 * The load configuration that the C runtime of the link.exe family puts into
 * every 32-bit program, cut down to the fields the linker looks at: its
 * SafeSEH fields name the table and the count of exception handlers, which
 * the linker defines itself as absolute symbols (___safe_se_handler_table,
 * ___safe_se_handler_count). A map file lists them in segment 0000, as it
 * does for programs linked against that runtime.
 */

extern const void *__safe_se_handler_table[];
extern const unsigned char __safe_se_handler_count;

/* IMAGE_LOAD_CONFIG_DIRECTORY32 up to SEHandlerCount: Size at 0x00, the
   fields of no interest here up to 0x3C, SEHandlerTable at 0x40 and
   SEHandlerCount at 0x44. */
struct load_config {
    unsigned long size;
    unsigned long unused[15];
    const void *const *handler_table;
    unsigned long handler_count;
};

const struct load_config _load_config_used = {
    sizeof(struct load_config),
    { 0 },
    __safe_se_handler_table,
    (unsigned long)&__safe_se_handler_count,
};
