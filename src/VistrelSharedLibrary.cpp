// The shared library is made of the folder libraries, linked whole; this unit only gives it a source.
