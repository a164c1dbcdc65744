#pragma once

namespace vantorell {

/// Placeholder type kept for hosts that name it; it holds nothing.
class Metrics {};

}  // namespace vantorell
