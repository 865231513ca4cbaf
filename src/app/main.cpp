// The server's entry point: the framework's shell runs start-up, the event loop and shutdown.
#include "framework/mac.h"

int main(int argc, char** argv) { return _Mac_MAIN_ENTRY(argc, argv); }
