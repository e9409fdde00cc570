#include "net/http_client.h" // signature knows nothing of the network
