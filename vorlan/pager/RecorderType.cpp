/*
 * Defines the recorder type constants, each a four-character code written into the super block.
 */
#include "vorlan/pager/RecorderType.h"

namespace vorlan {

constinit const RecorderType RecorderType::Recording{"REC."};
constinit const RecorderType RecorderType::Backup{"BKUP"};
constinit const RecorderType RecorderType::Archive{"ARCH"};
constinit const RecorderType RecorderType::Morning{"MRNG"};
constinit const RecorderType RecorderType::Flac{"FLAC"};

}  // namespace vorlan
