// Settings record, limits, formatting and the INI file.
