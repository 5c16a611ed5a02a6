#pragma once

#include <optional>
#include <string>

#include <QByteArray>
#include <QSize>

#include <brindlex/picture-reader/picture_request.hpp>

namespace brindlex {

// The size a picture that declares `declared` comes back at in the request's shape; empty when a
// side would come to no pixel.
QSize answerSize(const PictureRequest& request, QSize declared);

// The bytes of the regular file, when it holds at most largestPictureFile; none for anything else
// (a pipe or a device is not waited on: it is opened without blocking and refused).
std::optional<QByteArray> readPictureFile(const std::string& path);

// The request answered: its picture read (from its file, when it names one), refused when its
// header declares more than the request allows, decoded at the size of its shape and given in the
// form it asks for. Runs in the reader's process, and in-process in its tests.
PictureAnswer answerPicture(const PictureRequest& request);

}  // namespace brindlex
