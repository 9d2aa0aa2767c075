// Empty translation unit: libportkit's classes replace this file.
