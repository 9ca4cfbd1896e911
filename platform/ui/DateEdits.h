#pragma once
// Date and time pickers that take a date as a person types it. The toolkit's own edit drops the
// first digits typed over a selection that spans several fields ("17" over the whole date leaves
// the day as it was), and a separator typed after a field that filled itself jumps over the next
// field ("17.12.2026" puts "12" into the year). takeTypedDates mends both on one edit.

class QDateTimeEdit;

namespace kavlo::ui {

// Installs the mending on `edit` (a date, time or date-and-time edit); it lives as long as the edit.
void takeTypedDates(QDateTimeEdit* edit);

}  // namespace kavlo::ui
