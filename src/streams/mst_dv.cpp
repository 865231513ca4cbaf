// The DV nodes and the stream writer: the DV demultiplexer and multiplexer, and any stream into a media file.
// Until the nodes are built, their types answer through the registry's stand-in.
#include "streams/mst_nodes.h"

MST_SEAM_NODE(_MST_DV_DEMUX, "DV Demultiplexer", kMST_DV_DEMUX)
MST_SEAM_NODE(_MST_STREAMSTOR, "Stream To File", kMST_STREAM_TO_FILE)
MST_SEAM_NODE(_MST_DV_MUX, "DV Multiplexer", kMST_DV_MUX)
