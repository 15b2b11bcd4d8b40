// How a directory or index walk ended, for all three tools' walks.
#pragma once

enum class WalkEnd {
    complete, // the walk reached the directory's own end
    damaged,  // the walk stopped where the archive could not be read on
};
