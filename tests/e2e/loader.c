/*
 * Loads the DLL that dirsmith made from examples/pe/game.exe, the way a
 * Windows program would, and checks it from the inside.
 *
 *   loader <dll> [name=rva ...] [--reloc rva ...]
 *
 * This program has ImageBase 0x400000 itself, the DLL's preferred base, so
 * the loader must move the DLL and apply its base relocations. Every export
 * named on the command line must resolve to the module base plus its RVA;
 * every relocated dword named with --reloc must point into the moved module;
 * and calling the exports gives the right results only if every relocation
 * of game.c was applied. Prints one line per failed check; exit code 0 when
 * every check passed.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int (*score_rule)(int);
typedef int (*apply_score_rule_fn)(int, int);
typedef const char *(*get_game_title_fn)(void);
typedef int (*count_move_fn)(void);
typedef int (*level_size_fn)(int);
typedef int(__stdcall *game_start_fn)(void *, unsigned long, void *);

static int failures;
static unsigned char *base;
static unsigned long image_size;

static void check(int ok, const char *what)
{
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

static int inside_module(const void *p)
{
    const unsigned char *q = (const unsigned char *)p;
    return q >= base && q < base + image_size;
}

/* SizeOfImage from the loaded headers: the range the module occupies. */
static unsigned long loaded_image_size(const unsigned char *module)
{
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)module;
    const IMAGE_NT_HEADERS32 *nt = (const IMAGE_NT_HEADERS32 *)(module + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

static void *export_of(HMODULE module, const char *name)
{
    void *p = (void *)GetProcAddress(module, name);
    if (!p) {
        printf("FAILED: GetProcAddress(\"%s\")\n", name);
        ++failures;
    }
    return p;
}

static void check_game_calls(HMODULE module)
{
    apply_score_rule_fn apply_score_rule = (apply_score_rule_fn)export_of(module, "apply_score_rule");
    get_game_title_fn get_game_title = (get_game_title_fn)export_of(module, "get_game_title");
    count_move_fn count_move = (count_move_fn)export_of(module, "count_move");
    level_size_fn level_size = (level_size_fn)export_of(module, "level_size");
    game_start_fn game_start = (game_start_fn)export_of(module, "game_start@12");
    score_rule *score_rules = (score_rule *)export_of(module, "score_rules");
    const char **game_title = (const char **)export_of(module, "game_title");
    int **move_counter = (int **)export_of(module, "move_counter");
    int *moves_made = (int *)export_of(module, "moves_made");
    int *level_sizes = (int *)export_of(module, "level_sizes");
    int rule;
    if (failures) return;

    /* The table entries and the code's reference to the table. */
    for (rule = 0; rule < 3; ++rule) check(inside_module((void *)score_rules[rule]), "score_rules[] points into the module");
    check(apply_score_rule(0, 5) == 105, "apply_score_rule(0, 5) == 105");
    check(apply_score_rule(1, 5) == 10, "apply_score_rule(1, 5) == 10");
    check(apply_score_rule(2, 5) == -5, "apply_score_rule(2, 5) == -5");

    /* The string pointer and the code that reads it. */
    check(inside_module(*game_title), "game_title points into the module");
    check(get_game_title() == *game_title, "get_game_title() returns game_title");
    check(strcmp(*game_title, "Tabulon Quest") == 0, "game_title is \"Tabulon Quest\"");

    /* The counter pointer (into .bss) and the code that follows it. */
    check(*move_counter == moves_made, "move_counter points at moves_made");
    check(count_move() == 1 && count_move() == 2 && *moves_made == 2, "count_move() counts in moves_made");

    /* The data symbol and the code's reference to it. */
    check(level_sizes[0] == 16 && level_sizes[3] == 128, "level_sizes holds 16, 32, 64, 128");
    check(level_size(2) == 64, "level_size(2) == 64");

    check(game_start(base, DLL_PROCESS_ATTACH, NULL) == 1, "game_start@12 returns 1");
}

int main(int argc, char **argv)
{
    HMODULE module;
    int i;
    if (argc < 2) {
        fprintf(stderr, "usage: loader <dll> [name=rva ...] [--reloc rva ...]\n");
        return 2;
    }
    module = LoadLibraryA(argv[1]);
    if (!module) {
        printf("FAILED: LoadLibrary(\"%s\"), error %lu\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    base = (unsigned char *)module;
    image_size = loaded_image_size(base);
    check(base != (unsigned char *)0x400000, "the DLL was moved away from 0x400000");

    for (i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--reloc") == 0 && i + 1 < argc) {
            const unsigned long rva = strtoul(argv[++i], NULL, 16);
            unsigned long value;
            char what[80];
            memcpy(&value, base + rva, sizeof value);
            snprintf(what, sizeof what, "the dword at RVA 0x%lX points into the module", rva);
            check(inside_module((const void *)value), what);
        } else {
            char name[256];
            const char *eq = strchr(argv[i], '=');
            char what[300];
            size_t len = eq ? (size_t)(eq - argv[i]) : strlen(argv[i]);
            if (!eq || len >= sizeof name) {
                fprintf(stderr, "loader: bad argument %s\n", argv[i]);
                return 2;
            }
            memcpy(name, argv[i], len);
            name[len] = '\0';
            snprintf(what, sizeof what, "GetProcAddress(\"%s\") == base + %s", name, eq + 1);
            check((unsigned char *)GetProcAddress(module, name) == base + strtoul(eq + 1, NULL, 16), what);
        }
    }
    check_game_calls(module);
    if (failures == 0) printf("all checks passed\n");
    return failures ? 1 : 0;
}
