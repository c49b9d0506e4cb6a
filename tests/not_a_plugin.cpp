extern "C" int NotThePlugIn() { return 0; }
