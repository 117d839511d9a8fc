// g++'s -fsanitize-coverage=trace-cmp also reports floating-point
// comparisons, which libFuzzer's runtime does not take; they carry no useful
// guidance for the parsers under test, so they are dropped here.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
