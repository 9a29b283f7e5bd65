#pragma once
// Window styles carried as resources (":/styles/<name>.style", one colour per line) and the
// program's other resources.
#include <QColor>
#include <QHash>
#include <QString>

// Makes the resources of the static GUI library available (idempotent).
void BvdInitResources();

// The colours of a style resource by name; empty when there is no such resource or it names no
// valid colour. Lines are "name=#rrggbb"; blank lines and lines starting with '#' are skipped.
QHash<QString, QColor> ReadStyleColors(const QString& name);

// Applies the window style of that name to the whole application: the Fusion style drawn in the
// resource's colours (a palette and flat, rounded buttons and fields with an accent-coloured
// border on focus and hover). False when there is no such style; the look is then unchanged.
bool ApplyStyleByName(const QString& name);
