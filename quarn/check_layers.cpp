// Nothing of its own: the shared objects built from this file hold one
// layer of the engine each (see CMakeLists.txt), and linking them with no
// undefined symbols proves that no layer calls upward.
