#include <unistd.h>

#include "launcher/entry.h"

int main(int, char**) { return harrowmint::launcherMain(environ); }
