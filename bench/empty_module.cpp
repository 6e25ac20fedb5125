// One of the 33 empty shared libraries that loading the block modules is set against.
extern "C" __attribute__((visibility("default"))) int halblocksEmptyModule() { return 0; }
