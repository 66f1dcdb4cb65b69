// The object the libraries' shared precompiled header of the standard library is made beside.
