// The audio transcoder node: audio converted to another encoding on a worker thread.
// Until the nodes are built, their types answer through the registry's stand-in.
#include "streams/mst_nodes.h"

MST_SEAM_NODE(_MST_AUDIO_TRANSCODER, "Audio Transcoder", kMST_AUDIO_TRANSCODER)
