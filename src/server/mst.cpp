// The stream-node system. Until it is built there are no stream nodes to start; the stream module
// replaces this body.
#include "server/mst.h"

void MST_INIT(u32) {}
