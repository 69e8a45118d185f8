// placeholder, filled in by its step
