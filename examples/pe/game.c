/*
 * A small game module written the way old Win32 programs were: no C
 * runtime, an entry point of its own, and globals reached through absolute
 * addresses. Every absolute address below becomes a base relocation, which
 * is what a loader must fix up when the file is loaded away from 0x400000.
 *
 * build.sh links it twice (with and without a ".reloc" section) and writes
 * game.map from the linker's symbols; dirsmith then turns game.exe into a
 * DLL that exports every public name.
 */

typedef int (*score_rule)(int points);

static int add_bonus(int points) { return points + 100; }
static int double_points(int points) { return points * 2; }
static int lose_points(int points) { return -points; }

/* A table of function pointers: three absolute code addresses in data. */
score_rule score_rules[3] = { add_bonus, double_points, lose_points };

/* A pointer to a string: an absolute address of read-only data. */
const char *game_title = "Tabulon Quest";

/* A counter updated through a pointer: the pointer is an absolute address
   of an uninitialised (.bss) variable. */
int moves_made;
int *move_counter = &moves_made;

/* A plain data symbol. */
int level_sizes[4] = { 16, 32, 64, 128 };

int apply_score_rule(int rule, int points) { return score_rules[rule](points); }

const char *get_game_title(void) { return game_title; }

int count_move(void) { return ++*move_counter; }

int level_size(int level) { return level_sizes[level]; }

/*
 * The entry point. As an EXE it ends the program with exit code 1; once the
 * file is a DLL the loader calls it as DllMain (module, reason, reserved),
 * hence __stdcall and three arguments, and 1 lets the load go on.
 */
int __stdcall game_start(void *module, unsigned long reason, void *reserved)
{
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
