#pragma once
// Window styles carried as resources (":/styles/<name>.qss") and the program's other resources.
#include <QString>

// Makes the resources of the static GUI library available (idempotent).
void BvdInitResources();
// Applies the style sheet of that name to the whole application; false when there is none.
bool ApplyStyleByName(const QString& name);
