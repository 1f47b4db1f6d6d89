/*
 * A small DLL for the export checks, linked by lld-link with a .def file
 * that gives some functions two names (aliases), one an ordinal only and
 * one a forwarder. Its globals are reached through absolute addresses, so
 * the DLL has base relocations.
 */

int counter;
int *counter_ref = &counter;

int add_one(int x) { return x + 1; }

int twice(int x) { return 2 * x; }

int bump(void) { return ++*counter_ref; }

typedef int (*unary)(int);
unary operations[2] = { add_one, twice };

int apply(int which, int x) { return operations[which](x); }
