// The ORMIX stream encoder and decoder nodes: streams between programs as ORMIX packets.
// Until the nodes are built, their types answer through the registry's stand-in.
#include "streams/mst_nodes.h"

MST_SEAM_NODE(_MST_ORMIX_ENCODER, "ORMIX Encoder", kMST_ORMIX_ENCODER)
MST_SEAM_NODE(_MST_ORMIX_DECODER, "ORMIX Decoder", kMST_ORMIX_DECODER)
