// The sonvane program. Windows builds link with -municode and enter through wmain, so that
// the command line arrives as UTF-16; other systems enter through main.
#include "app/program.h"

int main(int argc, char **argv) {
    return sonvane::runSonvane(sonvane::argumentsFromBytes(argc, argv));
}

int wmain(int argc, wchar_t **argv) {
    return sonvane::runSonvane(sonvane::argumentsFromWide(argc, argv));
}
