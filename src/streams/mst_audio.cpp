// The audio stream nodes: the sample player, the demultiplexer into left and right, and the VU and peak meter.
// Until the nodes are built, their types answer through the registry's stand-in.
#include "streams/mst_nodes.h"

MST_SEAM_NODE(_MST_AUDIO_SAMPLE_PLAYER, "Audio Sample Player", kMST_SAMPLE_PLAYER)
MST_SEAM_NODE(_MST_AUDIO_DEMUX, "Audio Demultiplexer", kMST_AUDIO_DEMUX)
MST_SEAM_NODE(_MST_AUDIO_VU, "Audio VU & Peak Meter", kMST_VU_METER)
