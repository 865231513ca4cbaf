// The video transcoder and monitor nodes: video decoded, shown and compressed again on worker threads.
// Until the nodes are built, their types answer through the registry's stand-in.
#include "streams/mst_nodes.h"

MST_SEAM_NODE(_MST_VIDEO_TRANSCODER, "Video Transcoder", kMST_VIDEO_TRANSCODER)
MST_SEAM_NODE(_MST_VIDEO_MONITOR, "Video Monitor", kMST_VIDEO_MONITOR)
