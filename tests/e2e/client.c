/*
 * A client of the DLL that dirsmith made from examples/pe/game.exe, linked
 * against the import library that dlltool makes from the .DEF file: every
 * call and every data access goes through the DLL's imports, resolved by the
 * Windows loader when the client starts.
 *
 * Functions need no declaration beyond their C prototype (the import
 * library has a small jump for each); data must be declared dllimport, so
 * that the compiler reads it through the import address table.
 */
#include <stdio.h>
#include <string.h>

int apply_score_rule(int rule, int points);
const char *get_game_title(void);
int count_move(void);
int level_size(int level);
int __stdcall game_start(void *module, unsigned long reason, void *reserved);

__declspec(dllimport) extern const char *game_title;
__declspec(dllimport) extern int moves_made;
__declspec(dllimport) extern int *move_counter;
__declspec(dllimport) extern int level_sizes[4];

int main(void)
{
    int failures = 0;
#define CHECK(condition)                           \
    do {                                           \
        if (!(condition)) {                        \
            printf("client: FAILED: %s\n", #condition); \
            ++failures;                            \
        }                                          \
    } while (0)

    CHECK(apply_score_rule(0, 5) == 105);
    CHECK(apply_score_rule(1, 5) == 10);
    CHECK(apply_score_rule(2, 5) == -5);
    CHECK(get_game_title() == game_title);
    CHECK(strcmp(game_title, "Tabulon Quest") == 0);
    CHECK(move_counter == &moves_made);
    CHECK(count_move() == 1);
    CHECK(count_move() == 2);
    CHECK(moves_made == 2);
    CHECK(level_size(3) == 128);
    CHECK(level_sizes[1] == 32);
    CHECK(game_start(0, 0, 0) == 1);
    if (failures == 0) printf("client: all calls gave the right results\n");
    return failures ? 1 : 0;
}
