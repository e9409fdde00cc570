#include "net/http_client.h" // the operator's options know no network
