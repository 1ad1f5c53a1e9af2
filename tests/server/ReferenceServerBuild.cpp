// The server tests drive the server through the same fixture the SDK tests use, so the fixture is
// compiled in here too (the server test binary does not link the SDK's test support library).
#include "support/ReferenceServer.cpp"
