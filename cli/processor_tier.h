// Which processor tier the plug-in's kernels run at, as quillhost tells it:
// the plug-in decides it when it loads, from what the processor and the
// system offer and QUILLBANK_CPU (which can only lower it), and says it
// nowhere through the host interfaces. The command asks the same questions
// of the processor and the environment, so its answer is the plug-in's.
#pragma once

namespace quillhost {

// "avx2", "sse2" or "plain".
const char* ProcessorTier();

}  // namespace quillhost
