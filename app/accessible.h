// What screen readers get from the window: the position slider and the level meters as values
// with their units, the value fields as the text they show under the name of their label.
#pragma once

#include <QMap>

class QWidget;

// Installs, once for the process, the accessible interfaces of the controls marked for them:
// the position slider ("kelvatonposition"), the meters ("kelvatonmeter") and the value fields
// ("kelvatonfield").
void installaccessibility();

// Names each value field after the label in front of it (without the colon) and marks it as a
// field: pairs of label and value control ids.
void namefields(const QMap<int, QWidget*>& controls, const std::pair<int, int>* pairs, int count);
