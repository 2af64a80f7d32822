#include "analyse.hpp"

namespace grey {

void analyse(image_matrix<float> u, long nx, long ny, float* min, float* max, float* mean, float* variance) {
    if (nx < 1 || ny < 1) {  // no pixel to start from, nothing to divide by
        *min = *max = *mean = *variance = 0;
        return;
    }
    float low = u[1][1];
    float high = u[1][1];
    double sum = 0;
    for (long i = 1; i <= nx; ++i) {
        for (long j = 1; j <= ny; ++j) {
            float x = u[i][j];
            if (x < low) low = x;
            if (x > high) high = x;
            sum += x;
        }
    }
    const double count = static_cast<double>(nx * ny);
    const float average = static_cast<float>(static_cast<double>(static_cast<float>(sum)) / count);
    double squares = 0;
    for (long i = 1; i <= nx; ++i) {
        for (long j = 1; j <= ny; ++j) {
            double d = static_cast<double>(u[i][j]) - average;
            squares += d * d;
        }
    }
    *min = low;
    *max = high;
    *mean = average;
    *variance = static_cast<float>(squares / count);
}

}  // namespace grey
