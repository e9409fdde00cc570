#include "manifest/manifest.h" // the network knows no manifest
