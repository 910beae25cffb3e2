// placeholder, replaced by the scanner
