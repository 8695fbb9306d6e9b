// Whether a picture shows the synthetic camera's test pattern: four flat
// quadrants, red top left, green top right, blue bottom right, white
// bottom left (a grey stripe moves across).  After encoding, decoding,
// colour conversion and scaling the colours are only near the source's
// (200/30/30 and so on), so each sample is classed by wide margins, and the
// picture counts when each of the four colours covers a fair share of it and
// the four sit where the pattern puts them.  A black or empty picture, a
// single colour or a picture of other colours does not count.
//
// Any thread (QImage only).
#pragma once

class QImage;

bool ShowsTestPattern(const QImage& image);
