#pragma once

#include <QString>

// One row of the library's tags table.
struct LibraryTag {
    int uid = 0;
    QString name;
};
