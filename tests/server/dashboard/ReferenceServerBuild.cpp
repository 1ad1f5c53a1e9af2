// The dashboard tests drive the server through the SDK tests' fixture, compiled in here.
#include "support/ReferenceServer.cpp"
