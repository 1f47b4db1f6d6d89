// PLACEHOLDER: replaced by the driver and list files work.
namespace dirsmith { int run_dirsmith(int, char**) { return 11; } }
