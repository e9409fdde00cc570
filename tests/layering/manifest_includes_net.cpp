#include "net/http_client.h" // the manifest knows no network
