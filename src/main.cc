#include <unistd.h>

#include "launcher/entry.h"

// Not declared by every system's headers (macOS declares none).
extern char** environ;

int main(int, char**) { return harrowmint::launcherMain(environ); }
